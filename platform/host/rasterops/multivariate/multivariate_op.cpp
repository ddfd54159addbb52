// The multivariate operator as a host class: the band statistics,
// principal components, signature files, maximum likelihood
// classification, class probabilities, iso clusters and dendrograms of a
// collection of bands.
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/error.h"
#include "platform/host/data/workspace.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/rasterops/band_list.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/feature_raster.h"
#include "platform/host/rasterops/multivariate/iso_cluster.h"
#include "platform/host/rasterops/multivariate/multivariate.h"
#include "platform/host/rasterops/op_base.h"

#include <gdal_priv.h>
#include <gdal_utils.h>

#include <cmath>
#include <filesystem>

namespace quor::raster {

namespace {

using namespace ops;
using mv::BandStack;

// The inputs as single bands: a multiband raster named whole gives each of
// its bands in order.
std::vector<OpInput> BandInputs(IUnknown* bands) {
  // Accepts an array or a single object and returns a flat list in input order. A four-band raster
  // followed by a single band gives five inputs.
  if (!bands) throw OpError(E_INVALIDARG, "The input bands are missing.");
  std::vector<ComPtr<IUnknown>> items;
  if (auto array = ComPtr<IUnknown>(bands).As<IArray>()) {
    int32_t n = 0;
    array->get_Count(&n);
    for (int32_t i = 0; i < n; ++i) {
      ComPtr<IUnknown> item;
      array->get_Element(i, item.put());
      items.push_back(item);
    }
  } else {
    items.emplace_back(bands);
  }
  std::vector<OpInput> out;
  for (const auto& item : items) {
    OpInput in = ReadOpInput(item.get());
    if (!in.isRaster) throw OpError(E_INVALIDARG, "The input bands are rasters, not constants.");
    int count = 1;
    // An item that is itself a band stays one input, however many bands its raster has. Only a
    // raster with a path is opened to count its bands; one without a path counts as one. GDAL's
    // messages are muted while it is opened.
    if (!item.As<IRasterBand>() && !in.path.empty()) {
      CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
      auto ds = OpenRaster(in.path);
      count = ds->GetRasterCount();
    }
    for (int b = 1; b <= count; ++b) {
      OpInput one = in;
      // With a count of 1 the band number stays as ReadOpInput set it, so a band chosen by the
      // caller is not overwritten.
      if (count > 1) one.band = b;
      out.push_back(one);
    }
  }
  if (out.empty()) throw OpError(E_INVALIDARG, "No input band is given.");
  // The limit applies to bands after the expansion, not to items, and holds for each operation
  // that reads a stack, not only those with signatures.
  if (out.size() > mv::kMaxSignatureBands) throw OpError(E_INVALIDARG, "There are too many input bands.");
  return out;
}

// A folder of our own, removed with what it holds on every path.
struct ScratchFolder {
  std::string path;
  explicit ScratchFolder(const char* prefix) {
    // A constructor that throws gets no destructor call, so the removal below runs only for a
    // folder that was made.
    if (FAILED(data::MakeTempFolder(data::TempDirectory(), data::OwnedTempPrefix(prefix), &path)))
      throw OpError(E_FAIL, "Cannot make a temporary folder for the multivariate run: " + data::LastErrorMessage());
  }
  ~ScratchFolder() {
    // The error_code overload reports failure without throwing, which matters because the
    // destructor may run while another exception unwinds. What cannot be removed is left behind
    // without a message.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Sample features burnt into the grid by their class field (cells of no
// feature are NoData), as a file in the folder.
std::string RasterizeSamples(IUnknown* samples, const Grid& grid, const std::string& folder) {
  ComPtr<IFeatureClassDescriptor> d = ComPtr<IUnknown>(samples).As<IFeatureClassDescriptor>();
  ComPtr<IFeatureClass> fc;
  std::string field;
  // A descriptor supplies both the feature class and the name of its class field. A bare feature
  // class has no way to name one, so it ends in the error below.
  if (d) {
    d->get_FeatureClass(fc.put());
    BSTR f = nullptr;
    d->get_FieldName(&f);
    // Copied by its stored length, and before SysFreeString releases the characters.
    const std::wstring wide(f ? f : L"", f ? SysStringLen(f) : 0);
    SysFreeString(f);
    // A name that does not convert becomes empty and is refused like a missing one.
    field = WideToUtf8(wide).value_or("");
  } else {
    fc = ComPtr<IUnknown>(samples).As<IFeatureClass>();
  }
  if (field.empty()) throw OpError(E_INVALIDARG, "Sample features need the field that holds their classes.");
  const data::VectorInput src = ReadFeatureLayer(fc.get());
  const std::string path = data::PathOf(fc.get());
  const std::string out = folder + "/samples.tif";
  // Burnt on the grid of the bands, so a cell index means the same place in the samples and in the
  // stack.
  BurnFieldOnGrid(src, field, grid, out, "the sample features '" + path + "'");
  return out;
}

// The bands read whole on the analysis grid; extra inputs (a sample raster)
// share the grid and come back in `others`.
BandStack ReadStack(IUnknown* bands, RasterPreparer& preparer, RunOptions& options,
                    const std::vector<OpInput>& extra = {}, std::vector<WholeBand>* others = nullptr) {
  std::vector<OpInput> inputs = BandInputs(bands);
  // Taken before the extra inputs are appended; it is the border between bands and extras in the
  // loop below.
  const size_t n = inputs.size();
  inputs.insert(inputs.end(), extra.begin(), extra.end());
  // One call prepares bands and extras together. The loop relies on operands coming back in input
  // order, as index i picks both the operand and its name.
  const auto operands = preparer.Prepare(inputs, options);
  BandStack stack;
  for (size_t i = 0; i < operands.size(); ++i) {
    WholeBand b = ReadWhole(operands[i], options, {0, 2});
    if (i < n) {
      // The band number is added when there are several bands or the only one is not band 1, so a
      // lone first band keeps its plain name.
      stack.names.push_back(inputs[i].Name() + (inputs[i].band > 1 || n > 1 ? " band " + std::to_string(inputs[i].band) : ""));
      stack.bands.push_back(std::move(b));
    } else if (others) {
      others->push_back(std::move(b));
    }
  }
  // BandInputs refuses an empty list, so there is a first band to take the grid from.
  stack.grid = stack.bands.front().grid;
  return stack;
}

// Callers use this for required files before they read any band, so a missing name fails before
// the long work starts.
std::string Path(BSTR b, const char* what) {
  const std::string p = Narrow(b);
  if (p.empty()) throw OpError(E_INVALIDARG, std::string("No ") + what + " is given.");
  return p;
}

// An optional whole number within bounds, or its default.
int32_t WholeOr(const VARIANT* v, const char* what, int32_t fallback, int32_t lowest, int32_t highest) {
  const auto d = OptionalNumber(v, what);
  if (!d) return fallback;
  // Compared as a double, before the cast, so a large number cannot wrap into the allowed range.
  // 20.0 passes, 2.5 does not, and NaN fails because it differs from its floor.
  if (*d != std::floor(*d) || *d < lowest || *d > highest)
    throw OpError(E_INVALIDARG, std::string(what) + " must be a whole number from " + std::to_string(lowest) +
                                    " to " + std::to_string(highest) + ".");
  return static_cast<int32_t>(*d);
}

// Must run before cells are classified: Distance2 reads as many values as a signature has means,
// so a signature with more bands than the stack would read past the end of the cell's values.
void CheckBands(const mv::SignatureSet& set, const BandStack& stack, const std::string& file) {
  if (set.bands != stack.bands.size())
    throw OpError(E_INVALIDARG, "The signature file '" + file + "' describes " + std::to_string(set.bands) +
                                    " bands, but " + std::to_string(stack.bands.size()) + " are given.");
}

std::vector<mv::ClassModel> ModelsOf(const mv::SignatureSet& set, LONG apriori, VARIANT* aprioriFile) {
  std::map<int32_t, double> file;
  // The file matters only for weighting 3 and is ignored for the others; an unknown weighting is
  // refused later by Models. A variant that holds no string counts as a missing name.
  if (apriori == 3) {
    std::string name;
    if (aprioriFile && aprioriFile->vt == VT_BSTR) name = Narrow(aprioriFile->bstrVal);
    if (name.empty()) throw OpError(E_INVALIDARG, "The FILE weighting needs an a priori probability file.");
    file = mv::ParseAPriori(mv::ReadTextFile(name, "a priori probability file"), name);
  }
  return mv::Models(set, static_cast<int32_t>(apriori), file);
}

// The classification result: the classified raster's band first, the
// confidence raster's second when there is one.
class ClassifiedBands final : public BandListOf<IGeoDataset> {
 public:
  using BandListOf<IGeoDataset>::Add;
  // Opens a written raster again and keeps its first band. A failure at any step leaves band null,
  // so one check covers them all.
  void Add(const std::string& path) {
    ComPtr<IGeoDataset> ds;
    ComPtr<IRasterBand> band;
    if (SUCCEEDED(OpenOutput(path, ds.put())) && ds)
      if (auto bands = ComPtr<IGeoDataset>(ds).As<IRasterBandCollection>()) bands->Item(0, band.put());
    if (!band) throw OpError(E_FAIL, "The output '" + path + "' cannot be opened again.");
    // The first raster added answers for the spatial reference and extent of the whole list.
    if (!first_) first_ = ds;
    bands_.push_back(band);
  }
  HRESULT get_SpatialReference(ISpatialReference** sr) override { return first_->get_SpatialReference(sr); }
  HRESULT get_Extent(IEnvelope** extent) override { return first_->get_Extent(extent); }

 private:
  // Null until the first successful Add, so the list must not be handed out before that.
  ComPtr<IGeoDataset> first_;
};

// The signatures of the clusters the iso cluster engine finds among every
// interval-th cell of every interval-th row, each band scaled to 0..1 by its
// range as the engine wants it; the statistics go back to the bands' units.
mv::SignatureSet ClusterSignatures(const BandStack& stack, int32_t classes, int32_t rounds, int32_t minimum,
                                   int32_t interval, const RunOptions& o) {
  const size_t n = stack.bands.size();
  // Ranges come from all valid cells, not just the sampled ones, so a scaled sample cannot fall
  // outside 0 to 1.
  const mv::Moments m = mv::BandMoments(stack);
  const Grid& g = stack.grid;
  Grid sampleGrid = g;
  // Rounds up, since cell 0 is always sampled: 101 columns at an interval of 10 give 11 samples,
  // columns 0 to 100.
  sampleGrid.cols = (g.cols + interval - 1) / interval;
  sampleGrid.rows = (g.rows + interval - 1) / interval;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::vector<double>> scaled(n, std::vector<double>(static_cast<size_t>(sampleGrid.cols) * sampleGrid.rows, nan));
  int64_t samples = 0;
  for (int32_t r = 0; r < sampleGrid.rows; ++r)
    for (int32_t c = 0; c < sampleGrid.cols; ++c) {
      // Widened to size_t before multiplying, so large grids do not overflow 32 bits. Sample row
      // 2, column 3 at interval 10 in 100 columns is cell 2 * 10 * 100 + 30 = 2030.
      const size_t cell = static_cast<size_t>(r) * interval * g.cols + static_cast<size_t>(c) * interval;
      if (!stack.Valid(cell)) continue;
      for (size_t b = 0; b < n; ++b) {
        // A constant band has a range of 0 and is scaled to 0 throughout, which avoids a division
        // by zero. On the way back its mean is the minimum and its variance 0.
        const double range = m.maximum[b] - m.minimum[b];
        scaled[b][static_cast<size_t>(r) * sampleGrid.cols + c] =
            range > 0 ? (stack.bands[b].values[cell] - m.minimum[b]) / range : 0.0;
      }
      ++samples;
    }
  if (samples < 2 * static_cast<int64_t>(classes))
    throw OpError(E_INVALIDARG, "There are " + std::to_string(samples) + " sample cells for " +
                                    std::to_string(classes) + " classes: at least two per class are needed.");
  // The engine takes the count as an int32_t, so the limit has to be checked before the cast
  // below.
  if (samples > INT32_MAX) throw OpError(E_INVALIDARG, "There are too many sample cells: raise the sample interval.");
  // Declared before the dataset, raster and engine, so it is destroyed after them: their
  // references to the sample file are released before the folder is removed.
  ScratchFolder scratch("quor-iso-");
  OutputTarget target;
  target.path = scratch.path + "/samples.tif";
  target.keepStatistics = false;
  mv::WriteBands(sampleGrid, PixelType::F64, scaled, target);
  // Frees the scaled copy before the clustering starts; the samples are read from the file from
  // here on.
  scaled.clear();
  ComPtr<IRasterDataset> dataset;
  ComPtr<IRaster> raster;
  if (FAILED(data::OpenRasterDataset(target.path, false, dataset.put())) ||
      FAILED(dataset->CreateDefaultRaster(raster.put())))
    throw OpError(E_FAIL, "Cannot read the cluster samples back.");

  mv::IsoCluster engine;
  if (!engine.InitCenters(classes, static_cast<int32_t>(n), static_cast<int32_t>(samples), 5, 1024, 0.5))
    throw std::bad_alloc();
  if (!engine.InitialPass(raster.get()))
    throw OpError(E_FAIL, "The clusters cannot be seeded from " + std::to_string(samples) + " samples.");
  Progress progress(o);
  // The engine asks the callback whether to stop. At least one thread is passed even when the
  // options name none.
  const auto outcome = engine.Iterate(raster.get(), rounds, minimum, o.threads > 0 ? o.threads : 1, 0.02,
                                      [&] { return progress.Cancelled(); }, nullptr);
  if (outcome == mv::IsoCluster::Outcome::Cancelled) throw OpError(E_ABORT, "The run was cancelled.");
  if (outcome == mv::IsoCluster::Outcome::Failed)
    throw OpError(E_FAIL, "A sample lies near no cluster: every cluster has fewer samples than the minimum.");
  mv::SignatureSet set;
  set.bands = n;
  set.covariance = true;
  int32_t id = 0;
  for (const mv::IsoClusterStats& c : engine.clusters()) {
    // Clusters below the minimum are dropped and ids given only to those kept, so numbering has no
    // gaps: counts 50, 5 and 30 with a minimum of 20 become classes 1 and 2.
    if (c.count < minimum) continue;
    mv::Signature s;
    s.id = ++id;
    s.count = c.count;
    s.means.resize(n);
    s.covariance.assign(n * n, 0.0);
    // The engine's covariances leave out the diagonal and run through the upper triangle row by
    // row: for three bands slots 0, 1 and 2 are the pairs (0, 1), (0, 2) and (1, 2). The slot must
    // therefore run on across rows and not restart with b.
    size_t slot = 0;
    for (size_t b = 0; b < n; ++b) {
      const double rb = m.maximum[b] - m.minimum[b];
      // Undoes the scaling: means take range and minimum, variances the squared range, covariances
      // the product of both ranges. With minimum 100 and range 50, a mean of 0.4 and deviation of
      // 0.1 become a mean of 120 and a variance of 25.
      s.means[b] = m.minimum[b] + rb * c.means[b];
      s.covariance[b * n + b] = rb * rb * c.deviations[b] * c.deviations[b];
      for (size_t k = b + 1; k < n; ++k, ++slot)
        s.covariance[b * n + k] = s.covariance[k * n + b] = rb * (m.maximum[k] - m.minimum[k]) * c.covariances[slot];
    }
    set.classes.push_back(std::move(s));
  }
  if (set.classes.empty()) throw OpError(E_FAIL, "No cluster keeps the minimum class size.");
  return set;
}

// The methods check their arguments, read the inputs, call the computations in mv and write the
// results. Those with exactly one output raster go through Run, which hands them the target; the
// others go through Guarded. Errors are thrown as OpError inside the callback.
class MultivariateOpObj final : public ComObject<IMultivariateOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT ClassProbability(IUnknown* bands, BSTR signatureFile, LONG apriori, VARIANT* aprioriFile,
                           VARIANT* maximumValue, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& target) {
      const std::string file = Path(signatureFile, "signature file");
      const auto set = mv::ReadSignatures(file);
      const int32_t maximum = WholeOr(maximumValue, "The maximum output value", 100, 1, 1000000);
      // Signatures and models come before the bands, so a bad file or a covariance that cannot be
      // inverted fails before the stack is read.
      const auto models = ModelsOf(set, apriori, aprioriFile);
      const BandStack stack = ReadStack(bands, p, o);
      CheckBands(set, stack, file);
      // Shares run from 0 to maximum. A limit of 254 for U8 leaves 255 unused by them; larger
      // maximums need the wider type.
      mv::WriteBands(stack.grid, maximum <= 254 ? PixelType::U8 : PixelType::S32,
                     mv::Probabilities(stack, models, maximum), target);
    });
  }

  HRESULT CreateSignatures(IUnknown* bands, IGeoDataset* samples, BSTR signatureFile,
                           VARIANT_BOOL covariance) override {
    return Guarded(this, [&](RasterPreparer& p, RunOptions& o) -> HRESULT {
      const std::string file = Path(signatureFile, "signature file");
      if (!samples) throw OpError(E_INVALIDARG, "The sample data is missing.");
      std::vector<WholeBand> classes;
      BandStack stack;
      // Sample features can be burnt only once the grid is known, so the bands are read first. A
      // sample raster is prepared together with the bands and so takes part in setting up the
      // shared grid.
      if (ComPtr<IUnknown>(samples).As<IFeatureClassDescriptor>() || ComPtr<IUnknown>(samples).As<IFeatureClass>()) {
        stack = ReadStack(bands, p, o);
        // The folder lasts to the end of this block, which is enough because ReadWhole brings the
        // burnt raster into memory.
        ScratchFolder scratch("quor-samples-");
        classes.push_back(ReadWhole(Operand::Raster(RasterizeSamples(samples, stack.grid, scratch.path)), o, {1, 2}));
      } else {
        stack = ReadStack(bands, p, o, {ReadOpInput(samples)}, &classes);
      }
      const auto set = mv::SignaturesOf(stack, classes.at(0), covariance != VARIANT_FALSE);
      mv::WriteTextFile(file, mv::FormatSignatures(set), "signature file");
      return S_OK;
    });
  }

  // Works from the signature file alone, so the preparer and the options go unused.
  HRESULT Dendrogram(BSTR signatureFile, BSTR dendrogramFile, VARIANT_BOOL variance, VARIANT* lineWidth) override {
    return Guarded(this, [&](RasterPreparer&, RunOptions&) -> HRESULT {
      const std::string in = Path(signatureFile, "signature file"), out = Path(dendrogramFile, "dendrogram file");
      const int32_t width = WholeOr(lineWidth, "The line width", 78, 20, 1000);
      const auto set = mv::ReadSignatures(in);
      const bool withVariance = variance != VARIANT_FALSE;
      const auto merges = mv::Dendrogram(set, withVariance);
      mv::WriteTextFile(out, mv::FormatDendrogram(set, merges, withVariance, width, in), "dendrogram file");
      return S_OK;
    });
  }

  // Edits the signatures as text in, text out; the bands are only counted and no stack is read.
  HRESULT EditSignatures(IUnknown* bands, BSTR signatureFile, BSTR remapFile, BSTR outputFile,
                         VARIANT* sampleInterval) override {
    return Guarded(this, [&](RasterPreparer&, RunOptions&) -> HRESULT {
      const std::string in = Path(signatureFile, "signature file"), remapPath = Path(remapFile, "signature remap file"),
                        out = Path(outputFile, "output signature file");
      WholeOr(sampleInterval, "The sample interval", 10, 1, 1000000);
      const auto set = mv::ReadSignatures(in);
      // The bands are those the signatures describe.
      const size_t n = BandInputs(bands).size();
      if (n != set.bands)
        throw OpError(E_INVALIDARG, "The signature file '" + in + "' describes " + std::to_string(set.bands) +
                                        " bands, but " + std::to_string(n) + " are given.");
      const auto remap = mv::ParseRemap(mv::ReadTextFile(remapPath, "signature remap file"), remapPath);
      mv::WriteTextFile(out, mv::FormatSignatures(mv::EditSignatures(set, remap)), "signature file");
      return S_OK;
    });
  }

  HRESULT IsoCluster(IUnknown* bands, BSTR signatureFile, LONG classes, VARIANT* iterations, VARIANT* minimumClassSize,
                     VARIANT* sampleInterval) override {
    return Guarded(this, [&](RasterPreparer& p, RunOptions& o) -> HRESULT {
      const std::string file = Path(signatureFile, "signature file");
      // The class count is a required LONG, so it is checked here, while the optional variants
      // below go through WholeOr with their defaults.
      if (classes < 2 || classes > mv::IsoCluster::kMaxClusters)
        throw OpError(E_INVALIDARG, "The number of classes must be from 2 to " +
                                        std::to_string(mv::IsoCluster::kMaxClusters) + ".");
      const int32_t rounds = WholeOr(iterations, "The number of iterations", 20, 1, 1000000);
      const int32_t minimum = WholeOr(minimumClassSize, "The minimum class size", 20, 1, 1000000000);
      const int32_t interval = WholeOr(sampleInterval, "The sample interval", 10, 1, 1000000);
      const BandStack stack = ReadStack(bands, p, o);
      const auto set = ClusterSignatures(stack, static_cast<int32_t>(classes), rounds, minimum, interval, o);
      mv::WriteTextFile(file, mv::FormatSignatures(set), "signature file");
      // Reached only after the signature file is written; an error leaves through the exception
      // and skips it.
      EndHostProgress();
      return S_OK;
    });
  }

  HRESULT MLClassify(IUnknown* bands, BSTR signatureFile, VARIANT_BOOL confidence, LONG apriori,
                     VARIANT* aprioriFile, VARIANT* rejectFraction, IGeoDataset** out) override {
    // The result is cleared before any work, so a failed call leaves the caller with null and not
    // an old pointer.
    if (!out) return E_POINTER;
    *out = nullptr;
    return Guarded(this, [&](RasterPreparer& p, RunOptions& o) -> HRESULT {
      const std::string file = Path(signatureFile, "signature file");
      const auto reject = OptionalNumber(rejectFraction, "The reject fraction").value_or(0.0);
      // A cell is rejected when its tail is below this fraction, so 0 keeps every cell that found
      // a class.
      if (reject < 0 || reject >= 1) throw OpError(E_INVALIDARG, "The reject fraction must be from 0 up to 1.");
      const auto set = mv::ReadSignatures(file);
      const auto models = ModelsOf(set, apriori, aprioriFile);
      const BandStack stack = ReadStack(bands, p, o);
      CheckBands(set, stack, file);
      std::vector<double> classes, levels;
      const bool wanted = confidence != VARIANT_FALSE;
      // A null pointer for the levels makes Classify skip the confidence values altogether.
      mv::Classify(stack, models, reject, &classes, wanted ? &levels : nullptr);
      // Both outputs or neither: a failed second write takes the first away.
      const OutputTarget first = OutputTargetOf(0);
      std::vector<std::string> written;
      ComPtr<ClassifiedBands> list(new ClassifiedBands());
      try {
        WriteWhole(stack.grid, {PixelType::S32, std::nullopt}, classes, first, o, {1, 2});
        // Noted only after the write has succeeded, so the cleanup below removes files this call
        // has finished. It comes before Add, so a raster that cannot be opened again is removed as
        // well.
        written.push_back(first.path);
        list->Add(first.path);
        if (wanted) {
          const OutputTarget second = OutputTargetOf(1);
          WriteWhole(stack.grid, {PixelType::U8, std::nullopt}, levels, second, o, {1, 2});
          written.push_back(second.path);
          list->Add(second.path);
        }
      } catch (...) {
        // The list goes first because it holds the outputs open, and an open file may resist
        // deletion. The error is then passed on to Guarded.
        list = nullptr;
        for (const std::string& path : written) data::RemoveOwnOutput(path);
        throw;
      }
      // All wanted outputs are written and open here. Detach then gives the list's reference to
      // the caller, who has to release it.
      EndHostProgress();
      *out = ComPtr<IGeoDataset>(list.get()).Detach();
      return S_OK;
    });
  }

  // The data file is optional, so its name is read with Narrow and may be empty, unlike the names
  // that go through Path.
  HRESULT PrincipalComponents(IUnknown* bands, BSTR dataFile, VARIANT* components, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& target) {
      const std::string data = Narrow(dataFile);
      const BandStack stack = ReadStack(bands, p, o);
      const size_t n = stack.bands.size();
      // The upper limit and the default are both the number of bands, so this check has to wait
      // until the stack is read.
      const int32_t wanted = WholeOr(components, "The number of principal components", static_cast<int32_t>(n), 1,
                                     static_cast<int32_t>(n));
      const mv::Moments m = mv::BandMoments(stack);
      const mv::Components pc = mv::PrincipalAxes(m.covariance, n);
      const double nan = std::numeric_limits<double>::quiet_NaN();
      std::vector<std::vector<double>> outBands(static_cast<size_t>(wanted), std::vector<double>(stack.Cells(), nan));
      for (size_t cell = 0; cell < stack.Cells(); ++cell) {
        if (!stack.Valid(cell)) continue;
        for (size_t k = 0; k < static_cast<size_t>(wanted); ++k) {
          double v = 0;
          // Projects the cell, measured from the band means, onto axis k. Differences of 10 and 5
          // on the axis (0.8, 0.6) give 8 + 3 = 11.
          for (size_t b = 0; b < n; ++b) v += pc.vectors[b * n + k] * (stack.bands[b].values[cell] - m.means[b]);
          outBands[k][cell] = v;
        }
      }
      // The raster is written before the report, so a failure here leaves no report behind. The
      // report lists all n components even when fewer are written as bands.
      mv::WriteBands(stack.grid, PixelType::F32, outBands, target);
      if (!data.empty()) mv::WriteTextFile(data, mv::FormatComponents(stack, m, pc), "data file");
    });
  }

  HRESULT BandCollectionStats(IUnknown* bands, BSTR statisticsFile, VARIANT_BOOL matrices) override {
    return Guarded(this, [&](RasterPreparer& p, RunOptions& o) -> HRESULT {
      const std::string file = Path(statisticsFile, "statistics file");
      const BandStack stack = ReadStack(bands, p, o);
      // Uses the default interval of 1, so the figures cover all cells valid in every band and are
      // not sampled.
      const mv::Moments m = mv::BandMoments(stack);
      mv::WriteTextFile(file, mv::FormatBandStatistics(stack, m, matrices != VARIANT_FALSE), "statistics file");
      EndHostProgress();
      return S_OK;
    });
  }
};

}  // namespace

bool RegisterMultivariateOps() {
  // A static local is initialised once, even with several threads calling; later calls return the
  // first result and do not register again.
  static const bool done = RegisterHostClass(CLSID_RasterMultivariateOp, Creator<MultivariateOpObj>());
  return done;
}

}  // namespace quor::raster
