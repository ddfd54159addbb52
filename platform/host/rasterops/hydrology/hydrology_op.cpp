// The hydrology operator as a host class on the D8 operations.
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/data/feature.h"
#include "platform/host/rasterops/hydrology/hydrology.h"
#include "platform/host/rasterops/op_base.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace quor::raster {

namespace {

using namespace ops;

// A weight raster comes as a dataset or as the path of one.
OpInput WeightInput(const VARIANT& v) {
  // A variant of another type goes to ReadOpInput as it is; a string is taken as a path and opened
  // here first.
  if (v.vt != VT_BSTR) return ReadOpInput(v);
  ComPtr<IGeoDataset> dataset;
  const std::string path = Narrow(v.bstrVal);
  // A call that succeeds but leaves no dataset counts as a failure too, so ReadOpInput below never
  // gets a null pointer from here.
  if (FAILED(OpenOutput(path, dataset.put())) || !dataset)
    throw OpError(E_INVALIDARG, "The weight raster " + path + " cannot be opened.");
  return ReadOpInput(dataset.get());
}

// Decides whether the caller gave a weight at all: a null pointer, VT_EMPTY, VT_NULL and a string
// of length 0 mean none. SysStringLen answers 0 for a null BSTR as well, so that case needs no
// test of its own.
bool HasRaster(const VARIANT* v) {
  return v && v->vt != VT_EMPTY && v->vt != VT_NULL && !(v->vt == VT_BSTR && SysStringLen(v->bstrVal) == 0);
}

// Each operation wraps its work in a function that Run or RunVector receives along with the out
// pointer: it reads the datasets, lets PrepareAll turn them into operands and passes these to the
// D8 function. Operands are picked by position, so the order of the input list must match the
// indices used after it.
class HydrologyOpObj final : public ComObject<IHydrologyOp2, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT Basin(IGeoDataset* direction, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      Basins(PrepareAll(p, {ReadOpInput(direction)}, o)[0], t, o);
    });
  }
  HRESULT Fill(IGeoDataset* surface, VARIANT* zLimit, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      // The limit stays optional on its way to FillSinks, which can thus tell no limit from a
      // limit of 0.
      const auto limit = OptionalNumber(zLimit, "The z limit");
      FillSinks(PrepareAll(p, {ReadOpInput(surface)}, o)[0], limit, t, o);
    });
  }
  HRESULT FlowAccumulation(IGeoDataset* direction, VARIANT* weight, IGeoDataset** out) override {
    return Accumulate(direction, weight, false, out);
  }
  HRESULT FlowDirection(IGeoDataset* surface, VARIANT_BOOL dropWanted, VARIANT_BOOL forceFlow,
                        IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      // Must live until FlowDirectionD8 returns, because that call gets a pointer into it; left
      // empty, it becomes the null that means no drop raster.
      std::optional<OutputTarget> drop;
      if (dropWanted != VARIANT_FALSE) {
        BSTR name = nullptr;
        // The drop raster goes to output name 1. The string is copied and freed before the check
        // that may throw, so that throw does not leak it.
        get_OutputName(1, &name);
        const std::string path = Narrow(name);
        SysFreeString(name);
        if (path.empty()) throw OpError(E_INVALIDARG, "The drop raster wanted has no output name.");
        drop = ChooseOutput(path, "");
      }
      FlowDirectionD8(PrepareAll(p, {ReadOpInput(surface)}, o)[0], forceFlow != VARIANT_FALSE, t,
                      drop ? &*drop : nullptr, o);
    });
  }
  HRESULT FlowLength(IGeoDataset* direction, VARIANT_BOOL downstream, VARIANT* weight, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto [dir, w] = WithWeight(p, o, direction, weight);
      FlowLengthD8(dir, downstream != VARIANT_FALSE, w, t, o);
    });
  }
  HRESULT Sink(IGeoDataset* direction, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      SinkGroups(PrepareAll(p, {ReadOpInput(direction)}, o)[0], t, o);
    });
  }
  HRESULT SnapPourPoint(IGeoDataset* pourPoints, IGeoDataset* accumulation, double snapDistance,
                        IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto ops = PrepareAll(p, {ReadOpInput(pourPoints), ReadOpInput(accumulation)}, o);
      SnapPourPoints(ops[0], ops[1], snapDistance, t, o);
    });
  }
  HRESULT StreamLink(IGeoDataset* stream, IGeoDataset* direction, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto ops = PrepareAll(p, {ReadOpInput(stream), ReadOpInput(direction)}, o);
      StreamLinks(ops[0], ops[1], t, o);
    });
  }
  HRESULT StreamOrder(IGeoDataset* stream, IGeoDataset* direction, LONG order, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto ops = PrepareAll(p, {ReadOpInput(stream), ReadOpInput(direction)}, o);
      StreamOrders(ops[0], ops[1], order, t, o);
    });
  }
  HRESULT StreamToFeature(IGeoDataset* stream, IGeoDataset* direction, VARIANT_BOOL simplify,
                          IGeoDataset** out) override {
    // The first function writes the lines to the target's path, the second opens that path again
    // as a feature class for the caller.
    return RunVector(
        this, out,
        [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
          auto ops = PrepareAll(p, {ReadOpInput(stream), ReadOpInput(direction)}, o);
          StreamPolylines(ops[0], ops[1], simplify != VARIANT_FALSE, t.path, o);
        },
        [](const std::string& path, IGeoDataset** result) {
          ComPtr<IFeatureClass> lines;
          HRESULT hr = data::OpenFeatureClass(path, lines.put());
          if (FAILED(hr)) return hr;
          *result = lines.As<IGeoDataset>().Detach();
          // Detach has passed the reference on to the caller; null here means that the feature
          // class has no IGeoDataset interface.
          return *result ? S_OK : E_NOINTERFACE;
        });
  }
  HRESULT Watershed(IGeoDataset* direction, IGeoDataset* pourPoints, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      // Direction comes first here, whereas the stream operations put it second.
      auto ops = PrepareAll(p, {ReadOpInput(direction), ReadOpInput(pourPoints)}, o);
      WatershedsOf(ops[0], ops[1], t, o);
    });
  }
  HRESULT FlowAccumulationInteger(IGeoDataset* direction, VARIANT* weight, IGeoDataset** out) override {
    return Accumulate(direction, weight, true, out);
  }

 private:
  // The flow direction and, when given, the weight on its grid.
  static std::pair<Operand, std::optional<Operand>> WithWeight(RasterPreparer& p, RunOptions& o,
                                                               IGeoDataset* direction, VARIANT* weight) {
    // The direction is always element 0 and the weight, if there is one, element 1; the size test
    // below relies on that.
    std::vector<OpInput> in{ReadOpInput(direction)};
    if (HasRaster(weight)) in.push_back(WeightInput(*weight));
    RequireRasters(in, "Flow accumulation and length");
    auto ops = PrepareAll(p, in, o);
    return {ops[0], ops.size() > 1 ? std::optional<Operand>(ops[1]) : std::nullopt};
  }
  // Shared by both accumulation methods, which differ only in the integer flag.
  HRESULT Accumulate(IGeoDataset* direction, VARIANT* weight, bool integer, IGeoDataset** out) {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto [dir, w] = WithWeight(p, o, direction, weight);
      FlowAccumulationD8(dir, w, integer, t, o);
    });
  }
};

}  // namespace

bool RegisterHydrologyOps() {
  // The static is initialised on the first call only: later calls return that first result and
  // register nothing again.
  static const bool done = RegisterHostClass(CLSID_RasterHydrologyOp, Creator<HydrologyOpObj>());
  return done;
}

bool RegisterPendingFamilyOps() {
  // The chain stops at the first family that answers false, so those after it are not registered;
  // as the result is kept in a static, a later call does not try again.
  static const bool done = RegisterSurfaceOps() &&
                           RegisterInterpolationOps() &&
                           RegisterExtractionOps() &&
                           RegisterGroundwaterOps() &&
                           RegisterMultivariateOps() &&
                           RegisterZonalOps() &&
                           RegisterZonalHistogramOps() &&
                           RegisterSolarRadiationOps() &&
                           RegisterDensityOps() &&
                           RegisterDistanceOps();
  return done;
}

}  // namespace quor::raster
