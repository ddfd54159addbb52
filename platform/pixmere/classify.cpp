/*
 * Builds a decision rule from a classifier definition and applies it to rasters block by block.
 * CreateClassifier picks the rule by the definition's kind, and ClassifyRasterBlocks gives each
 * worker a ClassifyTask that points at the same const rule. A task gathers the bands of a block
 * into cell-major vectors, with NaN for masked cells, asks the rule for class indices and writes
 * the class values. An index is a position in the definition's classes, and -1 means no class,
 * which becomes NoData in the output. Each task keeps its own tally, and the tallies are added up
 * after the parallel run.
 */
#include "platform/pixmere/classify.h"

#include "platform/pixmere/learners.h"

#include "platform/host/data/geometry.h"
#include "platform/host/data/pixel_type.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

namespace pixmere {

using quor::ComPtr;
namespace data = quor::data;

// Flattens the per-class statistics into single arrays: the means of class k start at k * n and
// its inverse covariance at k * n * n, row by row. out is assigned only once every class has
// passed its checks.
HRESULT MlcClassifier::Create(const ClassifierDefinition& def, std::unique_ptr<MlcClassifier>* out,
                              std::wstring* error) {
  auto fail = [error](const std::wstring& text) {
    if (error) *error = text;
    return E_FAIL;
  };
  if (def.classifier != "MaximumLikelihood" && def.classifier != "IsoCluster")
    return fail(L"The classifier definition is not of a maximum likelihood or iso cluster classifier.");
  const size_t n = static_cast<size_t>(FeatureCount(def));
  if (n == 0 || def.classes.empty() || def.mlcStats.size() != def.classes.size())
    return fail(L"The classifier definition has no statistics for each of its classes.");
  auto c = std::make_unique<MlcClassifier>();
  c->bands_ = FeatureCount(def);
  // Iso cluster statistics are taken on values scaled by the file's band
  // ranges; the cells are scaled the same way before they are compared.
  if (def.classifier == "IsoCluster") {
    if (def.ranges.size() != n) return fail(L"The iso cluster definition has no band range for each band.");
    for (const BandRange& r : def.ranges) {
      const double width = r.maximum - r.minimum;
      c->offset_.push_back(r.minimum);
      // A range of 50 to 250 has scale 0.005, so a cell of 100 becomes 0.25. A band without width
      // gets scale 0, which maps every finite cell to 0 instead of dividing by zero.
      c->scale_.push_back(width > 0 ? 1.0 / width : 0.0);
    }
  }
  for (size_t k = 0; k < def.classes.size(); ++k) {
    const MlcClassStats& s = def.mlcStats[k];
    // Three bands need 3 means and 9 inverse entries. The decision loops index the flat arrays
    // without checks, so one short class would shift the statistics of all classes after it.
    if (s.means.size() != n || s.invCovar.size() != n * n || !std::isfinite(s.lnDet))
      return fail(L"The statistics of class " + std::to_wstring(k + 1) + L" do not match the number of bands.");
    c->values_.push_back(def.classes[k].ClassValue);
    c->lnDet_.push_back(s.lnDet);
    c->means_.insert(c->means_.end(), s.means.begin(), s.means.end());
    c->inverse_.insert(c->inverse_.end(), s.invCovar.begin(), s.invCovar.end());
  }
  *out = std::move(c);
  return S_OK;
}

// The plain cell-by-cell form, for rules that gain nothing from batches. The support vector rule
// uses it; the maximum likelihood and random trees rules override it.
void Classifier::ClassIndices(const double* x, size_t cells, int32_t* out) const {
  const size_t n = static_cast<size_t>(bands_);
  for (size_t c = 0; c < cells; ++c) out[c] = ClassIndex(x + c * n);
}

HRESULT CreateClassifier(const ClassifierDefinition& def, std::unique_ptr<Classifier>* out, std::wstring* error) {
  if (def.classifier == "RandomTrees") return CreateRandomTreesClassifier(def, out, error);
  if (def.classifier == "SupportVector") return CreateSupportVectorClassifier(def, out, error);
  // Every other kind name lands here, and MlcClassifier::Create refuses those it does not know, so
  // this is also the error path for an unknown kind. The local pointer has the derived type that
  // Create asks for and is then moved into the base pointer.
  std::unique_ptr<MlcClassifier> mlc;
  HRESULT hr = MlcClassifier::Create(def, &mlc, error);
  if (SUCCEEDED(hr)) *out = std::move(mlc);
  return hr;
}

int32_t MlcClassifier::ClassIndex(const double* x) const {
  const size_t n = static_cast<size_t>(bands_);
  for (size_t b = 0; b < n; ++b)
    if (std::isnan(x[b])) return -1;
  // Up to 64 bands the differences sit on the stack, so a call allocates nothing; the vector is
  // sized only for wider input.
  double d[64];
  std::vector<double> wide;
  double* diff = d;
  if (n > 64) wide.resize(n), diff = wide.data();
  int32_t best = -1;
  double bestG = -std::numeric_limits<double>::infinity();
  for (size_t k = 0; k < values_.size(); ++k) {
    const double* m = &means_[k * n];
    const double* inv = &inverse_[k * n * n];
    // An empty scale_ marks statistics taken on raw values, the maximum likelihood case.
    if (scale_.empty())
      for (size_t b = 0; b < n; ++b) diff[b] = x[b] - m[b];
    else
      for (size_t b = 0; b < n; ++b) diff[b] = (x[b] - offset_[b]) * scale_[b] - m[b];
    double q = 0;
    for (size_t i = 0; i < n; ++i) {
      double row = 0;
      for (size_t j = 0; j < n; ++j) row += inv[i * n + j] * diff[j];
      q += diff[i] * row;
    }
    // With differences (2, 1), an identity inverse and lnDet 0, q is 5 and g is -2.5. A class with
    // lnDet 2 and the same q gets -3.5 and loses.
    const double g = -0.5 * lnDet_[k] - 0.5 * q;
    // Strictly greater keeps the first of equal classes; a class whose
    // value is not a number never wins over one that is.
    if (best < 0 ? !std::isnan(g) : g > bestG) best = static_cast<int32_t>(k), bestG = g;
  }
  return best;
}

void MlcClassifier::ClassIndices(const double* x, size_t cells, int32_t* out) const {
  // Band-major runs of cells, so that each step of the quadratic form runs
  // over the cells of the run (whole runs, the tail padded with zeros, so
  // the steps vectorise); a cell's sums are taken in ClassIndex's order.
  constexpr size_t kRun = 256;
  const size_t n = static_cast<size_t>(bands_);
  // diffs holds band b of the run at b * kRun, the transpose of the cell-major input, so the inner
  // loops step through neighbouring doubles.
  std::vector<double> diffs(n * kRun), rows(kRun), qs(kRun), bestG(kRun);
  std::vector<uint8_t> known(kRun);
  for (size_t c0 = 0; c0 < cells; c0 += kRun) {
    // 600 cells make runs of 256, 256 and 88.
    const size_t m = std::min(kRun, cells - c0);
    const double* xs = x + c0 * n;
    int32_t* best = out + c0;
    for (size_t c = 0; c < m; ++c) {
      // A cell with a NaN band still goes through the sums, where it affects only its own column.
      // This flag keeps it out of the decision, so its index stays -1.
      known[c] = 1;
      for (size_t b = 0; b < n; ++b)
        if (std::isnan(xs[c * n + b])) known[c] = 0;
      best[c] = -1;
      bestG[c] = -std::numeric_limits<double>::infinity();
    }
    for (size_t k = 0; k < values_.size(); ++k) {
      const double* mean = &means_[k * n];
      const double* inv = &inverse_[k * n * n];
      for (size_t b = 0; b < n; ++b) {
        double* d = &diffs[b * kRun];
        if (scale_.empty())
          for (size_t c = 0; c < m; ++c) d[c] = xs[c * n + b] - mean[b];
        else
          for (size_t c = 0; c < m; ++c) d[c] = (xs[c * n + b] - offset_[b]) * scale_[b] - mean[b];
        // The sums below cover kRun columns whatever m is. Zeros replace what the previous class
        // or run left in the tail, and the results there are not read.
        std::fill(d + m, d + kRun, 0.0);
      }
      double* __restrict q = qs.data();
      double* __restrict row = rows.data();
      std::fill(q, q + kRun, 0.0);
      for (size_t i = 0; i < n; ++i) {
        std::fill(row, row + kRun, 0.0);
        for (size_t j = 0; j < n; ++j) {
          // The products are added in rising j and then rising i, as in ClassIndex. Floating-point
          // sums depend on their order, so swapping these loops could make the two methods
          // disagree on near ties.
          const double a = inv[i * n + j];
          const double* __restrict d = &diffs[j * kRun];
          for (size_t c = 0; c < kRun; ++c) row[c] += a * d[c];
        }
        const double* __restrict d = &diffs[i * kRun];
        for (size_t c = 0; c < kRun; ++c) q[c] += d[c] * row[c];
      }
      for (size_t c = 0; c < m; ++c) {
        if (!known[c]) continue;
        const double g = -0.5 * lnDet_[k] - 0.5 * q[c];
        if (best[c] < 0 ? !std::isnan(g) : g > bestG[c]) best[c] = static_cast<int32_t>(k), bestG[c] = g;
      }
    }
  }
}

HRESULT ClassifiedPixelType(const std::vector<ClassifierClassRecord>& classes, rstPixelType* type, double* noData,
                            std::wstring* error) {
  // The upper limits stop one short of the type's maximum to leave 255 and 32767 free for NoData.
  // Classes 1 and 254 fit a byte, while 1 and 255 need 16 bits. An empty list counts as byte.
  bool byte = true, shortOk = true;
  for (const auto& c : classes) {
    byte = byte && c.ClassValue >= 0 && c.ClassValue <= 254;
    shortOk = shortOk && c.ClassValue >= -32768 && c.ClassValue <= 32766;
  }
  if (byte) return *type = PT_UCHAR, *noData = 255, S_OK;
  if (shortOk) return *type = PT_SHORT, *noData = 32767, S_OK;
  if (error) *error = L"A class value lies outside -32768 to 32766 and cannot be written to the classified raster.";
  return E_FAIL;
}

namespace {

LONG BandCount(IRaster* raster) {
  LONG count = 0;
  if (auto bands = quor::ComPtr<IRaster>(raster).As<IRasterBandCollection>()) bands->get_Count(&count);
  return count;
}

// Whole blocks on its own worker: reads the bands into feature vectors,
// classifies, writes the class values, counts.
class ClassifyTask : public Zu::PBTaskWithPBResult, public Zu::IPBReduceTask {
 public:
  explicit ClassifyTask(const Classifier* classifier)
      : classifier_(classifier), counts_(classifier->ClassCount(), 0) {}

  // Keeps the block pointers for the Run that follows; they are plain pointers, replaced at the
  // next BeginBlock.
  HRESULT BeginBlock(int32_t, Zu::IPBReduceTask**, void*, const std::vector<IPixelBlock*>& inputs,
                     IPixelBlock* output, IPixelBlock* mask) override {
    SetNextBlock(output, mask);
    inputs_ = inputs;
    mask_ = mask;
    return S_OK;
  }

  HRESULT Run(void*, void*) override {
    const size_t cells = static_cast<size_t>(m_blockWidth) * m_blockHeight;
    const size_t n = static_cast<size_t>(classifier_->Bands());
    // Band b of cell c is stored at c * n + b, the layout ClassIndices expects.
    values_.assign(cells * n, 0.0);
    size_t band = 0;
    for (IPixelBlock* in : inputs_) {
      LONG planes = 0;
      in->get_Planes(&planes);
      // Band numbers run on across the inputs: a raster of three planes followed by one of a
      // single plane fills bands 0 to 2 and then 3. The order of the inputs must therefore match
      // the order used in training.
      for (LONG p = 0; p < planes && band < n; ++p, ++band) {
        rstPixelType t = PT_UNKNOWN;
        in->get_PixelType(p, &t);
        const void* raw = data::PixelData(in, p);
        const uint8_t* valid = data::PixelMask(in, p);
        if (!raw || !valid) return E_FAIL;
        const bool known = data::DispatchPixelType(t, [&](auto tag) {
          using T = decltype(tag);
          const T* v = static_cast<const T*>(raw);
          for (size_t c = 0; c < cells; ++c)
            values_[c * n + band] =
                data::MaskGet(valid, c) ? static_cast<double>(v[c]) : std::numeric_limits<double>::quiet_NaN();
        });
        if (!known) return E_FAIL;
      }
    }
    if (band != n) return E_FAIL;
    uint8_t* outMask = data::PixelMask(m_outputBlock.get(), 0);
    void* outRaw = data::PixelData(m_outputBlock.get(), 0);
    if (!outMask || !outRaw) return E_FAIL;
    const uint8_t* areaMask = mask_ ? data::PixelMask(mask_, 0) : nullptr;
    const bool byte = m_pixelType == PT_UCHAR;
    // These values must agree with ClassifiedPixelType and with the NoData handed to Init in
    // ClassifyRasterBlocks.
    const double noData = byte ? 255.0 : 32767.0;
    indices_.assign(cells, -1);
    classifier_->ClassIndices(values_.data(), cells, indices_.data());
    for (size_t c = 0; c < cells; ++c) {
      // The area mask is applied after classification, so a cell outside the area becomes NoData
      // whatever its bands hold, and it is left out of the counts.
      int32_t k = (areaMask && !data::MaskGet(areaMask, c)) ? -1 : indices_[c];
      const double v = k < 0 ? noData : classifier_->ClassValue(static_cast<size_t>(k));
      if (byte)
        static_cast<uint8_t*>(outRaw)[c] = static_cast<uint8_t>(v);
      else
        static_cast<int16_t*>(outRaw)[c] = static_cast<int16_t>(v);
      data::MaskSet(outMask, c, k >= 0);
      if (k >= 0) ++counts_[static_cast<size_t>(k)];
    }
    return S_OK;
  }

  HRESULT EndBlock(int32_t, Zu::IPBReduceTask**) override { return S_OK; }

  const std::vector<int64_t>& Counts() const { return counts_; }

 private:
  // Not owned: the classifier must outlive the task. Tasks share it and call only its const
  // methods.
  const Classifier* classifier_;
  std::vector<int32_t> indices_;
  std::vector<IPixelBlock*> inputs_;
  IPixelBlock* mask_ = nullptr;
  std::vector<double> values_;
  std::vector<int64_t> counts_;
};

}  // namespace

HRESULT ClassifyRasterBlocks(const Classifier& classifier, const std::vector<IRaster*>& inputs, IRaster* output,
                             IRasterDataset* outputDataset, const ClassifyBlocksOptions& options,
                             std::vector<int64_t>* counts, std::wstring* error) {
  auto fail = [error](const std::wstring& text) {
    if (error) *error = text;
    return E_FAIL;
  };
  LONG bands = 0;
  // A null raster adds no bands, so it shows up as a band count mismatch.
  for (IRaster* r : inputs) bands += r ? BandCount(r) : 0;
  if (bands != classifier.Bands())
    return fail(L"The input has " + std::to_wstring(bands) + L" bands; the classifier definition was trained on " +
                std::to_wstring(classifier.Bands()) + L".");
  auto props = quor::ComPtr<IRaster>(output).As<IRasterProps>();
  rstPixelType type = PT_UNKNOWN;
  if (!props || FAILED(props->get_PixelType(&type)) || (type != PT_UCHAR && type != PT_SHORT))
    return fail(L"The classified raster must be unsigned 8-bit or signed 16-bit.");
  const int32_t workers = std::max(1, options.workers);
  std::vector<ClassifyTask> tasks;
  // list keeps the addresses of the elements, so the vector must not reallocate while tasks are
  // added.
  tasks.reserve(static_cast<size_t>(workers));
  std::vector<Zu::IPBReduceTask*> list;
  const Variant noData(type == PT_UCHAR ? 255.0 : 32767.0);
  for (int32_t i = 0; i < workers; ++i) {
    tasks.emplace_back(&classifier);
    tasks.back().Init(0, 1, type, noData);
    list.push_back(&tasks.back());
  }
  ComPtr<IPnt> size;
  const LONG side = std::max(1, options.blockSize);
  HRESULT hr = data::CreatePnt(side, side, size.put());
  if (FAILED(hr)) return hr;
  hr = Zu::ParallelReduceRasters(inputs, output, nullptr, outputDataset, options.statisticsAction, size.get(), list,
                                 options.reduce);
  // E_ABORT goes back unchanged and without a message, so the caller can tell it from a failure.
  if (FAILED(hr)) return hr == E_ABORT ? hr : fail(L"The classified raster could not be computed.");
  if (counts) {
    counts->assign(classifier.ClassCount(), 0);
    // The tallies are read only after the parallel call has returned.
    for (const auto& t : tasks)
      for (size_t k = 0; k < counts->size(); ++k) (*counts)[k] += t.Counts()[k];
  }
  return S_OK;
}

}  // namespace pixmere
