// The interpolation operator as a host class: surfaces from point features
// with a z field (the feature-class descriptor's field) on the analysis
// grid. Topo to raster's own interpolation is not provided; the topo
// parameter file is read and checked before that is said.
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/gp/interpolation_values.h"
#include "platform/host/gp/services.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/density/density.h"
#include "platform/host/rasterops/interpolation/interpolation.h"
#include "platform/host/rasterops/interpolation/topo_parameter_file.h"
#include "platform/host/rasterops/op_base.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace quor::raster {

namespace {

using namespace ops;

struct PointSet {
  std::vector<InterpPoint> points;
  DensityFeatures features;  // the grid's extent and reference
};

PointSet ReadPoints(IRasterAnalysisPrivate* self, IGeoDataset* input, size_t fewest) {
  if (!input) throw OpError(E_INVALIDARG, "No input point features are given.");
  ComPtr<IRasterAnalysisEnvironment> env;
  self->get_Environment(env.put());
  ComPtr<ISpatialReference> outSr;
  if (env) env->get_OutSpatialReference(outSr.put());
  PointSet set;
  set.features = ReadDensityFeatures(input, outSr.get(), DensityInput::Points);
  for (const DensityPoint& p : set.features.points) set.points.push_back({p.x, p.y, p.weight});
  if (set.points.size() < fewest)
    throw OpError(E_INVALIDARG, "The input has " + std::to_string(set.points.size()) +
                                    " points with a z value; the method needs at least " + std::to_string(fewest) + ".");
  return set;
}

// No radius object: the 12 nearest points. A fixed radius not set: five
// cells.
SearchRadius RadiusOf(IUnknown* object, const DensityGrid& g) {
  SearchRadius r;
  auto radius = ComPtr<IUnknown>(object).As<IInterpolationRadius>();
  if (!radius) {
    if (object) throw OpError(E_INVALIDARG, "The search radius is not one this operator reads.");
    return r;
  }
  VARIANT_BOOL variable = VARIANT_TRUE;
  radius->get_Variable(&variable);
  radius->get_Distance(&r.distance);
  radius->get_Count(&r.count);
  r.variable = variable != VARIANT_FALSE;
  if (!r.variable && !(r.distance > 0)) r.distance = 5 * g.cell;
  if (r.variable && r.count < 1) throw OpError(E_INVALIDARG, "A variable search radius takes 1 point or more.");
  return r;
}

double NumberOr(const VARIANT* v, double fallback, const char* what) {
  const auto n = OptionalNumber(v, what);
  return n ? *n : fallback;
}

class InterpolationOpObj final
    : public ComObject<IPointInterpolationOp, ITopoInterpolationOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT Idw(IGeoDataset* points, double power, IUnknown* searchRadius, VARIANT* barriers,
              IGeoDataset** out) override {
    return Surface(points, 1, out, [&](const PointSet& set, const DensityGrid& g, Progress& progress) {
      if (!std::isfinite(power) || power < 0) throw OpError(E_INVALIDARG, "The power must be a number of 0 or more.");
      std::vector<DensityLine> walls;
      if (barriers && (barriers->vt == VT_UNKNOWN || barriers->vt == VT_DISPATCH) && barriers->punkVal) {
        auto geo = ComPtr<IUnknown>(barriers->punkVal).As<IGeoDataset>();
        if (!geo) throw OpError(E_INVALIDARG, "The barriers are not features.");
        walls = ReadDensityFeatures(geo.get(), set.features.sr.get(), DensityInput::Lines).lines;
      } else if (barriers && barriers->vt != VT_EMPTY && barriers->vt != VT_NULL) {
        throw OpError(E_INVALIDARG, "The barriers are not polyline features.");
      }
      return InverseDistance(set.points, g, power, RadiusOf(searchRadius, g), walls, &progress);
    });
  }
  HRESULT Kriging(IGeoDataset* points, LONG model, IUnknown* searchRadius, VARIANT_BOOL variance, VARIANT*,
                  IGeoDataset** out) override {
    SemivariogramFit fit;
    if (model < 1 || model > 7) return Post(E_INVALIDARG, kMsgAnalysisFailed, "The semivariogram model is not known");
    fit.model = static_cast<VariogramModel>(model);
    return Krige(points, fit, searchRadius, variance, out);
  }
  HRESULT KrigingWithSemivariogram(IGeoDataset* points, IUnknown* semivariogram, IUnknown* searchRadius,
                                   VARIANT_BOOL variance, VARIANT*, IGeoDataset** out) override {
    auto s = ComPtr<IUnknown>(semivariogram).As<ISemivariogramModel>();
    if (!s) {
      if (out) *out = nullptr;
      return Post(E_INVALIDARG, kMsgAnalysisFailed, "Kriging needs a semivariogram");
    }
    SemivariogramFit fit;
    int32_t code = 0;
    s->get_ModelCode(&code);
    if (code < 1 || code > 7) {
      if (out) *out = nullptr;
      return Post(E_INVALIDARG, kMsgAnalysisFailed, "The semivariogram model is not known");
    }
    fit.model = static_cast<VariogramModel>(code);
    s->get_LagSize(&fit.lag);
    s->get_Range(&fit.range);
    s->get_PartialSill(&fit.partialSill);
    s->get_Nugget(&fit.nugget);
    s->get_LagCount(&fit.lags);
    return Krige(points, fit, searchRadius, variance, out);
  }
  HRESULT Spline(IGeoDataset* points, LONG type, VARIANT* weight, VARIANT* pointCount, IGeoDataset** out) override {
    return Surface(points, 3, out, [&](const PointSet& set, const DensityGrid& g, Progress& progress) {
      if (type != 1 && type != 2) throw OpError(E_INVALIDARG, "The spline type is not known.");
      const double w = NumberOr(weight, 0.1, "The weight");
      const double n = NumberOr(pointCount, 12, "The number of points");
      if (n != std::floor(n) || n < 3 || n > 1000) throw OpError(E_INVALIDARG, "The number of points must be from 3 to 1000.");
      return SplineSurface(MergeCoincident(set.points), g, type == 2, w, static_cast<int32_t>(n), &progress);
    });
  }
  HRESULT Trend(IGeoDataset* points, LONG regression, LONG order, IGeoDataset** out) override {
    return TrendWithRms(points, regression, order, nullptr, out);
  }
  HRESULT NaturalNeighbor(IGeoDataset* points, IGeoDataset** out) override {
    return Surface(points, 3, out, [&](const PointSet& set, const DensityGrid& g, Progress& progress) {
      return NaturalNeighbour(set.points, g, &progress);
    });
  }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT TrendWithRms(IGeoDataset* points, LONG regression, LONG order, BSTR rmsFile, IGeoDataset** out) override {
    return Surface(points, 1, out, [&](const PointSet& set, const DensityGrid& g, Progress& progress) {
      if (regression != 1 && regression != 2) throw OpError(E_INVALIDARG, "The regression type is not known.");
      double rms = 0;
      auto cells = TrendSurface(set.points, g, order, regression == 2, &rms, &progress);
      const std::string path = rmsFile ? Narrow(rmsFile) : std::string();
      if (!path.empty()) {
        std::ostringstream f;
        f << "RMS error: " << FormatFixed11(rms) << "\n"
          << "Polynomial order: " << order << "\n"
          << "Regression: " << (regression == 2 ? "LOGISTIC" : "LINEAR") << "\n"
          << "Points: " << set.points.size() << "\n";
        if (const HRESULT hr = data::WriteTextOutput(path, f.str(), host::RunOverwrite() != 0, "RMS file");
            FAILED(hr))
          throw OpError(hr, data::LastErrorMessage());
      }
      return cells;
    });
  }
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT TopoToRaster(IUnknown*, IUnknown*, IUnknown*, IUnknown*, IUnknown*, IUnknown*, IUnknown*, IUnknown*,
                       IUnknown*, double*, IEnvelope*, LONG, double, double, LONG, VARIANT_BOOL, LONG, double*, double*,
                       double, double, double*, double*, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL,
                       VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, BSTR, IUnknown** streams, IUnknown** sinks,
                       IUnknown** residuals, IUnknown** streamErrors, IUnknown** contourErrors, IUnknown** cliffs,
                       IUnknown** codes, IRasterDataset** surface) override {
    return Refuse("Topo to raster", streams, sinks, residuals, streamErrors, contourErrors, cliffs, codes, surface);
  }
  HRESULT TopoToRasterByFile(BSTR file, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL,
                             VARIANT_BOOL, VARIANT_BOOL, IUnknown** streams, IUnknown** sinks, IUnknown** residuals,
                             IUnknown** streamErrors, IUnknown** contourErrors, IUnknown** cliffs, IUnknown** codes,
                             IRasterDataset** surface) override {
    for (IUnknown** o : {streams, sinks, residuals, streamErrors, contourErrors, cliffs, codes})
      if (o) *o = nullptr;
    if (surface) *surface = nullptr;
    // A file that cannot be read says why before the method is refused.
    try {
      const std::string path = Narrow(file);
      std::ifstream in(path, std::ios::binary);
      if (!in) return Post(E_INVALIDARG, kMsgAnalysisFailed, "The parameter file " + path + " cannot be opened");
      std::string text(kTopoFileMaxBytes + 1, '\0');
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      text.resize(static_cast<size_t>(in.gcount()));
      const TopoParseResult r = ParseTopoParameters(text);
      if (!r.ok) return Post(E_INVALIDARG, kMsgAnalysisFailed, "The parameter file " + path + ", " + r.error);
    } catch (const OpError& e) {
      return Post(e.hr(), kMsgAnalysisFailed, e.what());
    } catch (const std::bad_alloc&) {
      return Post(E_OUTOFMEMORY, 426, "");
    }
    return Refuse("Topo to raster by file");
  }

 private:
  template <class Compute>
  HRESULT Surface(IGeoDataset* points, size_t fewest, IGeoDataset** out, Compute&& compute) {
    return Run(this, out, [&](RasterPreparer&, RunOptions& options, const OutputTarget& target) {
      const PointSet set = ReadPoints(this, points, fewest);
      ComPtr<IRasterAnalysisEnvironment> env;
      get_Environment(env.put());
      const DensityGrid g = GridOf(env.get(), set.features);
      // Writing is quick beside the surface.
      Progress progress(options, 0.0, 0.9);
      WriteCells(compute(set, g, progress), g, set.features.sr.get(), target, options, {9, 10});
    });
  }

  HRESULT Krige(IGeoDataset* points, const SemivariogramFit& fit, IUnknown* searchRadius, VARIANT_BOOL variance,
                IGeoDataset** out) {
    return Run(this, out, [&](RasterPreparer&, RunOptions& options, const OutputTarget& target) {
      std::optional<OutputTarget> second;
      if (variance != VARIANT_FALSE) {
        BSTR name = nullptr;
        get_OutputName(1, &name);
        const std::string path = Narrow(name);
        SysFreeString(name);
        if (path.empty()) throw OpError(E_INVALIDARG, "The variance raster wanted has no output name.");
        second = ChooseOutput(path, "");
      }
      const PointSet set = ReadPoints(this, points, 1);
      ComPtr<IRasterAnalysisEnvironment> env;
      get_Environment(env.put());
      const DensityGrid g = GridOf(env.get(), set.features);
      const std::vector<InterpPoint> merged = MergeCoincident(set.points);
      Progress fitting(options, 0.0, 0.1), surface(options, 0.1, 0.8);
      const Semivariogram model = FitSemivariogram(merged, fit, &fitting);
      KrigingSurface k = quor::raster::Krige(merged, g, model, RadiusOf(searchRadius, g), second.has_value(), &surface);
      WriteCells(k.prediction, g, set.features.sr.get(), target, options, {8, 10});
      if (second) WriteCells(k.variance, g, set.features.sr.get(), *second, options, {9, 10});
    });
  }
};

}  // namespace

bool RegisterInterpolationOps() {
  static const bool done = RegisterHostClass(CLSID_RasterInterpolationOp, Creator<InterpolationOpObj>());
  return done;
}

}  // namespace quor::raster
