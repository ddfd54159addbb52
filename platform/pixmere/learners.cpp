/*
 * Trains, stores and applies the two learned classifiers: random trees through OpenCV and support
 * vector machines through LIBSVM. A trained forest is written as YAML text and gzipped into the
 * definition's model bytes; loading reverses this, and ForestClassifier then walks a flat copy of
 * the trees or hands cells to the library. A support vector model is copied into a plain record,
 * which SvmClassifier evaluates with its own arithmetic. SvmFolds splits the samples once so that
 * many pairs of C and gamma can be compared on the same folds. Both kinds predict class indices,
 * so the training labels must be positions in the definition's classes.
 */
#include "platform/pixmere/learners.h"


#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>
#include <svm.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <mutex>

namespace pixmere {

// ---- gzip

std::vector<uint8_t> GzipBytes(std::span<const uint8_t> bytes) {
  z_stream zs{};
  std::vector<uint8_t> out;
  // Window bits of 15 + 16 ask zlib for a gzip header and trailer instead of its own format. An
  // empty result means failure, since even empty input gives a stream with a header.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return out;
  // deflateBound covers the worst case, so one deflate call with Z_FINISH can complete the stream.
  out.resize(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 32);
  zs.next_in = const_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(rc == Z_STREAM_END ? zs.total_out : 0);
  deflateEnd(&zs);
  return out;
}

// Succeeds only when the input is exactly one complete gzip stream that unpacks to at most
// maxBytes; on any failure out is left empty.
bool GunzipBytes(std::span<const uint8_t> bytes, std::vector<uint8_t>* out, size_t maxBytes) {
  out->clear();
  if (bytes.empty()) return false;
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  uint8_t chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const size_t got = sizeof chunk - zs.avail_out;
    // The limit is tested before the chunk is appended, so out never grows past it. With a limit
    // of 20000, a first chunk of 16384 is kept and a second full one ends the loop.
    if (out->size() + got > maxBytes) {
      rc = Z_MEM_ERROR;
      break;
    }
    out->insert(out->end(), chunk, chunk + got);
    if (rc == Z_OK && got == 0 && zs.avail_in == 0) rc = Z_DATA_ERROR;  // cut short
  }
  // Trailing bytes after the stream are not one whole stream either.
  const bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!ok) out->clear();
  return ok;
}

// ---- random trees

namespace {

// The blanks of the C locale, spelled out so that the result does not depend on the locale in
// force.
bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Reads three pairs of a word and a number. The position decides what a number means and the words
// themselves are not checked: "a 5 b 10 c 0.01" sets the sample count to 5, the categories to 10
// and the accuracy to 0.01. An item that is absent or refused keeps the value out came with.
void ReadForestParameters(std::string_view text, ForestDefaults* out, std::vector<std::wstring>* warnings) {
  size_t at = 0;
  auto skipSpace = [&] {
    while (at < text.size() && Space(text[at])) ++at;
  };
  // A word: everything up to the next blank, however long; false at the end.
  auto word = [&] {
    skipSpace();
    if (at >= text.size()) return false;
    while (at < text.size() && !Space(text[at])) ++at;
    return true;
  };
  auto warn = [&](const wchar_t* what) {
    if (warnings) warnings->push_back(std::wstring(L"The forest parameter file's ") + what + L" is ignored.");
  };
  // A number in the C runtime's reading: digits (and for a decimal a point
  // and exponent) after an optional sign; nothing consumed when there are none.
  auto number = [&](bool decimal, double* v) {
    skipSpace();
    size_t end = at;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
    const size_t digits = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    bool any = end > digits;
    if (decimal) {
      if (end < text.size() && text[end] == '.') {
        ++end;
        const size_t f = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // One digit on either side of the point is enough: "5." and ".5" are numbers, a lone "."
        // is not.
        any = any || end > f;
      }
      if (any && end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        size_t e = end + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        const size_t ed = e;
        while (e < text.size() && text[e] >= '0' && text[e] <= '9') ++e;
        // The exponent is taken only if it has digits, so "2e" reads as 2 and leaves the "e" in
        // the text.
        if (e > ed) end = e;
      }
    }
    if (!any) return false;
    // Numbers of any length: their value is bounded, not their digits.
    *v = std::strtod(std::string(text.substr(at, std::min<size_t>(end - at, 400))).c_str(), nullptr);
    // A number of more than 400 characters becomes an infinity of its sign, which lies outside
    // each item's range, so the item is ignored with a warning.
    if (end - at > 400) *v = std::copysign(HUGE_VAL, *v);
    // The position moves on only after a number was found. Text that is not a number stays in
    // place, and the next call of word takes it as a name.
    at = end;
    return true;
  };
  struct Item {
    const wchar_t* name;
    bool decimal;
    double lo, hi;
  } items[] = {{L"minimum sample count", false, 1, 1e6}, {L"maximum number of categories", false, 2, 1e6},
               {L"forest accuracy", true, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    if (!word()) return;
    double v = 0;
    skipSpace();
    if (at >= text.size()) return;
    if (!number(items[i].decimal, &v)) {
      warn(items[i].name);
      continue;
    }
    // An overflow such as 1e999 arrives as infinity and is refused here. The bounds also keep the
    // two integer casts below within int32_t.
    if (!(v >= items[i].lo && v <= items[i].hi)) {
      warn(items[i].name);
      continue;
    }
    if (i == 0) out->baseMinSampleCount = static_cast<int32_t>(v);
    if (i == 1) out->maxCategories = static_cast<int32_t>(v);
    if (i == 2) out->forestAccuracy = static_cast<float>(v);
  }
}

// False means only that the file could not be opened; refused values are reported through
// warnings. At most the first 64 KiB are read.
bool ReadForestParameterFile(const std::string& path, ForestDefaults* out, std::vector<std::wstring>* warnings) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string text(64 * 1024, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  ReadForestParameters(text, out, warnings);
  return true;
}

namespace {

// Widens each char on its own without decoding, which is exact for ASCII text.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The forest walked from its own node arrays: OpenCV's predict handles one
// sample per call with its per-row overheads, which dominated classifying
// a raster. The walk and the vote are the library's: an ordered split goes
// left when the value is at most the threshold (right when inversed), each
// tree votes for its leaf's class index, the first most voted index wins.
// Forests with categorical variables, and values the library reads as
// missing, are left to the library itself.
class ForestClassifier : public Classifier {
 public:
  ForestClassifier(cv::Ptr<cv::ml::RTrees> forest, const ClassifierDefinition& def, const std::string& yaml)
      : forest_(std::move(forest)) {
    bands_ = FeatureCount(def);
    for (const auto& c : def.classes) values_.push_back(c.ClassValue);
    // Without this step flat_ stays false and every cell goes through the library.
    if (OrderedInOrder(yaml)) Flatten();
  }
  int32_t ClassIndex(const double* x) const override {
    int32_t k = -1;
    ClassIndices(x, 1, &k);
    return k;
  }
  void ClassIndices(const double* x, size_t cells, int32_t* out) const override {
    const size_t n = static_cast<size_t>(bands_);
    // The model was trained on 32-bit floats and its thresholds are floats, so cells are narrowed
    // before the comparison. Comparing doubles could send a value close to a threshold down the
    // other side.
    std::vector<float> v(n);
    std::vector<int32_t> votes(leafValue_.size());
    std::vector<size_t> rest;  // cells for the library
    for (size_t c = 0; c < cells; ++c) {
      out[c] = -1;
      bool ok = true, missing = false;
      for (size_t b = 0; b < n && ok; ++b) {
        ok = !std::isnan(x[c * n + b]);
        v[b] = static_cast<float>(x[c * n + b]);
        missing = missing || v[b] == cv::ml::TrainData::missingValue();
      }
      if (!ok) continue;
      if (!flat_ || missing) {
        rest.push_back(c);
        continue;
      }
      std::fill(votes.begin(), votes.end(), 0);
      for (int32_t root : roots_) {
        int32_t i = root;
        // Inner nodes have a variable of 0 or more and a leaf has -1. For a split on band 2 at
        // 40.5, a cell with exactly 40.5 follows low.
        while (nodes_[static_cast<size_t>(i)].var >= 0) {
          const FlatNode& f = nodes_[static_cast<size_t>(i)];
          i = v[static_cast<size_t>(f.var)] <= f.threshold ? f.low : f.high;
        }
        ++votes[static_cast<size_t>(nodes_[static_cast<size_t>(i)].low)];
      }
      size_t best = 0;
      // The strict comparison keeps the lower index on a tie: votes of 3, 5 and 5 choose index 1.
      for (size_t k = 1; k < votes.size(); ++k)
        if (votes[best] < votes[k]) best = k;
      // The votes count the library's own class numbering, which covers only the classes seen in
      // training. If the samples had labels 0, 2 and 5, the library's class 1 stands for label 2,
      // and leafValue_ holds that translation.
      out[c] = Index(leafValue_[best]);
    }
    // The cells set aside go to the library in one call, which spreads its per-call cost over all
    // of them.
    if (!rest.empty()) LibraryIndices(x, rest, out);
  }

 private:
  // A split node: its variable, threshold and the child each side of it
  // leads to; a leaf: var -1 and low its class index.
  struct FlatNode {
    int32_t var = -1;
    float threshold = 0;
    int32_t low = 0, high = 0;
  };

  // The loaded splits do not say whether their variable is ordered; the
  // model's text does, and whether the variables are taken in their order.
  bool OrderedInOrder(const std::string& yaml) const {
    try {
      cv::FileStorage fs(yaml, cv::FileStorage::READ | cv::FileStorage::MEMORY);
      const cv::FileNode root = fs[forest_->getDefaultName()];
      std::vector<int> types, order;
      root["var_type"] >> types;
      root["var_idx"] >> order;
      // The list also carries the type of the response after the features, so it may be longer
      // than the number of bands.
      if (types.size() < static_cast<size_t>(bands_)) return false;
      for (int32_t b = 0; b < bands_; ++b)
        if (types[static_cast<size_t>(b)] != cv::ml::VAR_ORDERED) return false;
      // An empty variable list means that all variables are used in their own order.
      if (!order.empty() && order.size() != static_cast<size_t>(bands_)) return false;
      for (size_t b = 0; b < order.size(); ++b)
        if (order[b] != static_cast<int>(b)) return false;
      return true;
    } catch (const cv::Exception&) {
      return false;
    }
  }

  // Copies the library's nodes and splits into nodes_ and checks every index on the way, because
  // the walk itself checks none. Each early return leaves flat_ false, so a forest that does not
  // fit is still classified by the library.
  void Flatten() {
    const auto& nodes = forest_->getNodes();
    const auto& splits = forest_->getSplits();
    nodes_.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      const auto& node = nodes[i];
      FlatNode& f = nodes_[i];
      if (node.split < 0) {
        // The upper bound limits how far one node can make leafValue_ grow.
        if (node.classIdx < 0 || node.classIdx > 65535) return;
        f.low = node.classIdx;
        if (leafValue_.size() <= static_cast<size_t>(node.classIdx))
          leafValue_.resize(static_cast<size_t>(node.classIdx) + 1, std::numeric_limits<double>::quiet_NaN());
        // Class numbers that no leaf has set keep NaN, which Index turns into -1.
        leafValue_[static_cast<size_t>(node.classIdx)] = node.value;
        continue;
      }
      if (node.split >= static_cast<int>(splits.size())) return;
      const auto& split = splits[static_cast<size_t>(node.split)];
      if (split.varIdx < 0 || split.varIdx >= bands_) return;
      const int32_t size = static_cast<int32_t>(nodes.size());
      if (node.left < 0 || node.left >= size || node.right < 0 || node.right >= size) return;
      f.var = split.varIdx;
      f.threshold = split.c;
      // An inversed split swaps its children here, so the walk needs a single comparison. With an
      // inversed threshold of 10, a value of 8 goes to low, which is then the right child.
      f.low = split.inversed ? node.right : node.left;
      f.high = split.inversed ? node.left : node.right;
    }
    for (int root : forest_->getRoots())
      if (root < 0 || static_cast<size_t>(root) >= nodes_.size()) return;
    roots_.assign(forest_->getRoots().begin(), forest_->getRoots().end());
    flat_ = !roots_.empty() && !leafValue_.empty();
  }

  // Turns a response into a class index by rounding. With three classes, 2.0 gives 2, while 3.0, a
  // negative number or NaN gives -1.
  int32_t Index(double value) const {
    if (!std::isfinite(value)) return -1;
    const long k = std::lround(value);
    return k >= 0 && static_cast<size_t>(k) < values_.size() ? static_cast<int32_t>(k) : -1;
  }

  void LibraryIndices(const double* x, const std::vector<size_t>& rows, int32_t* out) const {
    const size_t n = static_cast<size_t>(bands_);
    cv::Mat samples(static_cast<int>(rows.size()), static_cast<int>(n), CV_32F), responses;
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t b = 0; b < n; ++b)
        samples.at<float>(static_cast<int>(r), static_cast<int>(b)) = static_cast<float>(x[rows[r] * n + b]);
    try {
      forest_->predict(samples, responses);
    } catch (const cv::Exception&) {
      // The cells keep the -1 that ClassIndices wrote before it set them aside.
      return;
    }
    for (size_t r = 0; r < rows.size(); ++r) out[rows[r]] = Index(responses.at<float>(static_cast<int>(r)));
  }

  cv::Ptr<cv::ml::RTrees> forest_;
  std::vector<FlatNode> nodes_;
  std::vector<int32_t> roots_;
  std::vector<double> leafValue_;  // by class index
  bool flat_ = false;
};

}  // namespace

// Trains a classification forest on the samples and packs it for the definition file. out is
// filled as the steps go, so its contents count only after S_OK.
HRESULT TrainRandomTrees(const std::vector<std::vector<double>>& samples, const std::vector<int32_t>& classIndices,
                         int32_t features, const ForestSettings& settings, TrainedForest* out, std::wstring* error) {
  auto fail = [error](const std::wstring& text) {
    if (error) *error = text;
    return E_FAIL;
  };
  if (samples.empty() || features <= 0 || classIndices.size() != samples.size())
    return fail(L"There are no training samples for the random trees.");
  try {
    cv::Mat x(static_cast<int>(samples.size()), features, CV_32F), y(static_cast<int>(samples.size()), 1, CV_32F);
    for (size_t i = 0; i < samples.size(); ++i) {
      if (samples[i].size() != static_cast<size_t>(features)) return fail(L"A training sample has another length.");
      for (int32_t j = 0; j < features; ++j) x.at<float>(static_cast<int>(i), j) = static_cast<float>(samples[i][j]);
      y.at<float>(static_cast<int>(i)) = static_cast<float>(classIndices[i]);
    }
    cv::Mat types(features + 1, 1, CV_8U, cv::Scalar(cv::ml::VAR_NUMERICAL));
    // The last entry describes the response. Marking it categorical makes the trees vote for
    // classes instead of averaging the labels as numbers.
    types.at<uint8_t>(features) = cv::ml::VAR_CATEGORICAL;
    auto data = cv::ml::TrainData::create(x, cv::ml::ROW_SAMPLE, y, cv::noArray(), cv::noArray(), cv::noArray(), types);
    auto forest = cv::ml::RTrees::create();
    forest->setMaxDepth(settings.maxDepth);
    forest->setMinSampleCount(settings.minSampleCount);
    forest->setRegressionAccuracy(0);
    forest->setUseSurrogates(false);
    forest->setMaxCategories(settings.maxCategories);
    forest->setPriors(cv::Mat());
    // The importances read further down are computed only when this is set before training.
    forest->setCalculateVarImportance(true);
    // Zero lets the library try the square root of the number of features at each split, 3 of 9
    // for instance.
    forest->setActiveVarCount(0);
    // Growth stops at the tree limit or once the error falls to the accuracy, whichever comes
    // first.
    forest->setTermCriteria(cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, settings.maxTrees,
                                             settings.forestAccuracy));
    if (!forest->train(data)) return fail(L"The random trees could not be trained.");
    // calcError gives a percentage, so an error of 4 becomes an accuracy of 0.96. It is measured
    // on the training samples themselves and says little about unseen cells.
    out->trainAccuracy = 1.0 - forest->calcError(data, false, cv::noArray()) / 100.0;
    out->treeCount = static_cast<int32_t>(forest->getRoots().size());
    out->importances.clear();
    cv::Mat importance = forest->getVarImportance();
    for (int j = 0; j < static_cast<int>(importance.total()); ++j)
      out->importances.push_back(static_cast<double>(importance.at<float>(j)));
    // With the MEMORY flag the name only selects the format, and no file is written.
    cv::FileStorage fs(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
    // The forest is stored as a map under the library's default name. OrderedInOrder looks it up
    // by that name, so the two must stay the same.
    fs << forest->getDefaultName() << "{";
    forest->write(fs);
    fs << "}";
    const std::string text = fs.releaseAndGetString();
    out->model = GzipBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    if (out->model.empty()) return fail(L"The random trees model could not be compressed.");
  } catch (const cv::Exception& e) {
    return fail(L"The random trees could not be trained: " + Wide(e.what()));
  }
  return S_OK;
}

HRESULT CreateRandomTreesClassifier(const ClassifierDefinition& def, std::unique_ptr<Classifier>* out,
                                    std::wstring* error) {
  auto fail = [error](const std::wstring& text) {
    if (error) *error = text;
    return E_FAIL;
  };
  if (FeatureCount(def) <= 0 || def.classes.empty()) return fail(L"The random trees definition has no bands or classes.");
  std::vector<uint8_t> text;
  if (!GunzipBytes(def.model, &text)) return fail(L"The random trees model is not a valid gzip stream.");
  try {
    const std::string yaml(text.begin(), text.end());
    auto forest = cv::Algorithm::loadFromString<cv::ml::RTrees>(yaml);
    // ForestClassifier builds rows of exactly FeatureCount values, so a forest of another width
    // must not get through.
    if (!forest || !forest->isTrained() || forest->getVarCount() != FeatureCount(def))
      return fail(L"The random trees model is not a forest of " + std::to_wstring(FeatureCount(def)) + L" bands.");
    *out = std::make_unique<ForestClassifier>(forest, def, yaml);
  } catch (const cv::Exception&) {
    return fail(L"The random trees model is not a forest that can be read.");
  }
  return S_OK;
}

// ---- support vector machines

namespace {

// LIBSVM prints its training progress to standard output by default, and passing null would
// restore that, so an empty function is installed instead.
void Silent(const char*) {}
// The print function is one setting for the whole process, so it is set once even when several
// threads train.
std::once_flag silenced;

// A LIBSVM problem over samples, each node array ending in index -1.
struct Problem {
  // x points into these rows, and problem points into x and y, so a Problem must stay where it was
  // built. A model from svm_train also refers to these nodes instead of copying them, so the
  // Problem must outlive the model.
  std::vector<std::vector<svm_node>> nodes;
  std::vector<svm_node*> x;
  std::vector<double> y;
  svm_problem problem{};

  template <class Range>
  Problem(const SvmSamples& s, const Range& indices) {
    for (size_t i : indices) {
      std::vector<svm_node> row;
      // Zeros are written out too, so a value's place in the row is its feature number.
      // TrainSupportVector relies on this when it copies values without their indices.
      for (size_t j = 0; j < s.x[i].size(); ++j) row.push_back({static_cast<int>(j), s.x[i][j]});
      row.push_back({-1, 0.0});
      nodes.push_back(std::move(row));
      y.push_back(s.y[i]);
    }
    for (auto& row : nodes) x.push_back(row.data());
    problem.l = static_cast<int>(nodes.size());
    problem.x = x.data();
    problem.y = y.data();
  }
};

// Cross-validation and the final training both take their settings from here, so a rate measured
// on the folds applies to the same kind of model. Fields not named stay zero: no class weights, no
// shrinking and no probability estimates.
svm_parameter Parameters(double C, double gamma) {
  std::call_once(silenced, [] { svm_set_print_string_function(&Silent); });
  svm_parameter p{};
  p.svm_type = C_SVC;
  p.kernel_type = RBF;
  p.cache_size = 128;
  p.eps = 0.001;
  p.C = C;
  p.gamma = gamma;
  return p;
}

struct ModelDeleter {
  // The library call wants the address of the pointer in order to clear it; here it clears only
  // the local copy.
  void operator()(svm_model* m) const { svm_free_and_destroy_model(&m); }
};
using ModelPtr = std::unique_ptr<svm_model, ModelDeleter>;

}  // namespace

struct SvmFolds::Fold {
  // Null when either side of the fold would be empty, and Right then returns 0.
  std::unique_ptr<Problem> train;
  std::vector<std::vector<svm_node>> test;
  std::vector<int32_t> labels;
};

// Splits each class separately, so that every fold gets close to the same share of it. The shuffle
// starts from a fixed state, so the same samples in the same order always give the same folds.
SvmFolds::SvmFolds(const SvmSamples& s, int32_t folds) : samples_(s.x.size()) {
  const size_t l = s.x.size();
  if (l == 0 || folds < 2) return;
  // The classes in order of first appearance, each with its samples.
  std::vector<int32_t> labels;
  std::vector<std::vector<size_t>> members;
  for (size_t i = 0; i < l; ++i) {
    const size_t at = static_cast<size_t>(std::find(labels.begin(), labels.end(), s.y[i]) - labels.begin());
    if (at == labels.size()) labels.push_back(s.y[i]), members.emplace_back();
    members[at].push_back(i);
  }
  // The C runtime's generator seeded with 1, on a state of its own.
  uint32_t state = 1;
  const auto draw = [&state] {
    // From state 1 the first step gives 2745024, whose bits above the lowest 16 make 41. The
    // unsigned arithmetic is meant to wrap around.
    state = state * 214013u + 2531011u;
    return static_cast<size_t>((state >> 16) & 0x7fff);
  };
  for (auto& m : members)
    for (size_t i = 0; i < m.size(); ++i) std::swap(m[i], m[i + draw() % (m.size() - i)]);
  for (int32_t f = 0; f < folds; ++f) {
    std::vector<size_t> train, test;
    for (const auto& m : members) {
      // Ten samples in three folds make the test ranges 0 to 3, 3 to 6 and 6 to 10, ends excluded.
      // The ranges join without gaps, so each sample is tested exactly once.
      const size_t n = m.size(), begin = f * n / folds, end = (f + 1) * n / folds;
      for (size_t i = 0; i < n; ++i) (i >= begin && i < end ? test : train).push_back(m[i]);
    }
    auto fold = std::make_unique<Fold>();
    if (!train.empty() && !test.empty()) {
      fold->train = std::make_unique<Problem>(s, train);
      for (size_t i : test) {
        std::vector<svm_node> row;
        for (size_t j = 0; j < s.x[i].size(); ++j) row.push_back({static_cast<int>(j), s.x[i][j]});
        row.push_back({-1, 0.0});
        fold->test.push_back(std::move(row));
        fold->labels.push_back(s.y[i]);
      }
    }
    folds_.push_back(std::move(fold));
  }
}

SvmFolds::~SvmFolds() = default;

// Trains on the rest of the samples and counts the held-out ones predicted correctly. The fold is
// only read and the model is local, so one split can serve many parameter pairs.
size_t SvmFolds::Right(int32_t f, double C, double gamma) const {
  if (f < 0 || f >= Count() || !folds_[static_cast<size_t>(f)]->train) return 0;
  const Fold& fold = *folds_[static_cast<size_t>(f)];
  const svm_parameter param = Parameters(C, gamma);
  ModelPtr model(svm_train(&fold.train->problem, &param));
  if (!model) return 0;
  size_t right = 0;
  for (size_t i = 0; i < fold.test.size(); ++i)
    right += static_cast<int32_t>(svm_predict(model.get(), fold.test[i].data())) == fold.labels[i];
  return right;
}

double SvmCrossValidationRate(const SvmSamples& s, int32_t folds, double C, double gamma) {
  const SvmFolds made(s, folds);
  if (made.Samples() == 0 || made.Count() == 0) return 0.0;
  size_t right = 0;
  for (int32_t f = 0; f < made.Count(); ++f) right += made.Right(f, C, gamma);
  // The share is taken over all samples, not averaged over the folds: 170 right of 200 gives 0.85
  // even when the folds differ in size.
  return static_cast<double>(right) / static_cast<double>(made.Samples());
}

HRESULT TrainSupportVector(const SvmSamples& s, double C, double gamma, SvmModelRecord* out, std::wstring* error) {
  auto fail = [error](const std::wstring& text) {
    if (error) *error = text;
    return E_FAIL;
  };
  std::vector<size_t> all(s.x.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  // Declared before the model so that it is destroyed after it, because the model's support
  // vectors point into its nodes.
  Problem problem(s, all);
  const svm_parameter param = Parameters(C, gamma);
  // The check returns null when it accepts the parameters, and otherwise a text that says why not.
  if (const char* why = svm_check_parameter(&problem.problem, &param))
    return fail(L"The support vector parameters are refused: " + Wide(why));
  ModelPtr model(svm_train(&problem.problem, &param));
  if (!model) return fail(L"The support vector machine could not be trained.");
  const svm_model& m = *model;
  SvmModelRecord r;
  r.svmType = m.param.svm_type;
  r.kernelType = m.param.kernel_type;
  r.degree = m.param.degree;
  r.gamma = m.param.gamma;
  r.coef0 = m.param.coef0;
  r.C = C;
  r.nrClass = m.nr_class;
  r.totalSv = m.l;
  const int k = m.nr_class;
  // One threshold for each pair of classes: four classes have 6.
  r.rho.assign(m.rho, m.rho + k * (k - 1) / 2);
  if (m.label) r.label.assign(m.label, m.label + k);
  if (m.nSV) r.nrSv.assign(m.nSV, m.nSV + k);
  r.svCoef.assign(static_cast<size_t>(k - 1), {});
  // A support vector takes part in k - 1 pairs and has one coefficient for each, hence k - 1 rows
  // of m.l values.
  for (int j = 0; j < k - 1; ++j) r.svCoef[static_cast<size_t>(j)].assign(m.sv_coef[j], m.sv_coef[j] + m.l);
  for (int i = 0; i < m.l; ++i) {
    std::vector<double> v;
    // The entry with index -1 ends the vector. Values are stored by position alone.
    for (const svm_node* p = m.SV[i]; p->index != -1; ++p) v.push_back(p->value);
    r.vectors.push_back(std::move(v));
  }
  *out = std::move(r);
  return S_OK;
}

namespace {

// LIBSVM's one-against-one decision on the model record, on cells scaled
// by the file's band ranges; the winning label is a class index.
class SvmClassifier : public Classifier {
 public:
  // Copies the model record, so the definition may go away once the classifier exists. The ranges
  // become an offset and a scale for each band.
  SvmClassifier(const ClassifierDefinition& def) : m_(def.svm) {
    bands_ = FeatureCount(def);
    for (const auto& c : def.classes) values_.push_back(c.ClassValue);
    for (const BandRange& r : def.ranges) {
      const double width = r.maximum - r.minimum;
      offset_.push_back(r.minimum);
      scale_.push_back(width > 0 ? 1.0 / width : 0.0);
    }
    start_.assign(static_cast<size_t>(m_.nrClass), 0);
    // Support vectors are stored class after class. Counts of 4, 2 and 3 give starts of 0, 4 and
    // 6.
    for (int32_t i = 1; i < m_.nrClass; ++i) start_[i] = start_[i - 1] + m_.nrSv[i - 1];
  }
  int32_t ClassIndex(const double* x) const override {
    const size_t n = static_cast<size_t>(bands_);
    std::vector<double> s(n), kv(static_cast<size_t>(m_.totalSv));
    for (size_t b = 0; b < n; ++b) {
      if (std::isnan(x[b])) return -1;
      // A band without width is set to 0 outright, so even an infinite cell value has no effect
      // there.
      s[b] = scale_[b] > 0 ? (x[b] - offset_[b]) * scale_[b] : 0.0;
    }
    // Each kernel value is computed once and shared by all pairs that use the vector.
    for (size_t v = 0; v < kv.size(); ++v) kv[v] = Kernel(s, m_.vectors[v]);
    const int32_t k = m_.nrClass;
    std::vector<int32_t> votes(static_cast<size_t>(k), 0);
    // p counts the pairs in the order 0-1, 0-2, 1-2, which is the order of rho.
    size_t p = 0;
    for (int32_t i = 0; i < k; ++i)
      for (int32_t j = i + 1; j < k; ++j, ++p) {
        double sum = 0;
        // A class's own pair is left out of the coefficient rows, so against a later class j the
        // row is j - 1, and against an earlier class i it is i. For the pair 0-2, class 0 reads
        // row 1 and class 2 reads row 0.
        for (int32_t a = 0; a < m_.nrSv[i]; ++a) sum += m_.svCoef[j - 1][start_[i] + a] * kv[start_[i] + a];
        for (int32_t a = 0; a < m_.nrSv[j]; ++a) sum += m_.svCoef[i][start_[j] + a] * kv[start_[j] + a];
        // A sum exactly equal to the threshold votes for the later class j.
        ++votes[sum - m_.rho[p] > 0 ? i : j];
      }
    // max_element returns the first maximum, so the class listed earlier in the model wins a tie.
    const int32_t best = static_cast<int32_t>(std::max_element(votes.begin(), votes.end()) - votes.begin());
    const int32_t label = m_.label[best];
    // The winner is a position in the model's own class order; label translates it into an index
    // of the definition's classes.
    return label >= 0 && static_cast<size_t>(label) < values_.size() ? label : -1;
  }

 private:
  // The shorter vector is treated as if it ended in zeros, so its missing entries add nothing to
  // dot but do count in the squared distance.
  double Kernel(const std::vector<double>& a, const std::vector<double>& b) const {
    const size_t n = std::min(a.size(), b.size());
    double dot = 0, d2 = 0;
    for (size_t i = 0; i < n; ++i) dot += a[i] * b[i], d2 += (a[i] - b[i]) * (a[i] - b[i]);
    for (size_t i = n; i < a.size(); ++i) d2 += a[i] * a[i];
    for (size_t i = n; i < b.size(); ++i) d2 += b[i] * b[i];
    switch (m_.kernelType) {
      case kLinearKernel: return dot;
      case kPolynomialKernel: return std::pow(m_.gamma * dot + m_.coef0, m_.degree);
      case kSigmoidKernel: return std::tanh(m_.gamma * dot + m_.coef0);
      // The radial kernel: a squared distance of 1 with gamma 0.5 gives about 0.607. Other kernel
      // types are refused in CreateSupportVectorClassifier.
      default: return std::exp(-m_.gamma * d2);
    }
  }

  SvmModelRecord m_;
  std::vector<double> offset_, scale_;
  std::vector<int32_t> start_;
};

}  // namespace

// ClassIndex indexes the record's arrays without checks, so their sizes are compared here before a
// classifier is built.
HRESULT CreateSupportVectorClassifier(const ClassifierDefinition& def, std::unique_ptr<Classifier>* out,
                                      std::wstring* error) {
  auto fail = [error](const std::wstring& text) {
    if (error) *error = text;
    return E_FAIL;
  };
  const SvmModelRecord& m = def.svm;
  if (FeatureCount(def) <= 0 || def.ranges.size() != static_cast<size_t>(FeatureCount(def)))
    return fail(L"The support vector definition has no band range for each band.");
  // Type 0 is LIBSVM's C_SVC. A model of three classes must have 3 labels, 3 counts, 2 coefficient
  // rows and 3 thresholds.
  if (m.svmType != 0 || m.kernelType < kLinearKernel || m.kernelType > kSigmoidKernel || m.nrClass < 2 ||
      m.label.size() != static_cast<size_t>(m.nrClass) || m.nrSv.size() != static_cast<size_t>(m.nrClass) ||
      m.svCoef.size() != static_cast<size_t>(m.nrClass - 1) || m.vectors.size() != static_cast<size_t>(m.totalSv) ||
      m.rho.size() != static_cast<size_t>(m.nrClass) * (m.nrClass - 1) / 2)
    return fail(L"The support vector model is not a C-SVC model whose parts agree.");
  // Summed in 64 bits so that large counts cannot overflow before the comparison with totalSv.
  int64_t total = 0;
  for (int32_t v : m.nrSv) {
    if (v < 0) return fail(L"The support vector model has a negative support vector count.");
    total += v;
  }
  for (const auto& row : m.svCoef)
    if (row.size() != static_cast<size_t>(m.totalSv)) return fail(L"The support vector coefficients do not match.");
  // Equal totals keep each class's start plus its count within the coefficient rows and the kernel
  // values.
  if (total != m.totalSv) return fail(L"The support vector counts do not add up to \"total_sv\".");
  *out = std::make_unique<SvmClassifier>(def);
  return S_OK;
}

}  // namespace pixmere
